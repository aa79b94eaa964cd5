/*
 * Runs the update check client against two loopback HTTPS servers and checks four things: the
 * result it returns, the requests the servers received, the JSON trace file and the log lines. The
 * fixture points the config home at a temp directory, trusts both servers' CAs and collects log
 * lines. A test then calls use_origins before it builds a client, because the origins are known
 * only once the servers have ports. Successful answers are built from the nonce in the received
 * request and signed on the spot, so they can't be canned in advance.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/http_client.h"
#include "core/logger.h"
#include "manifest_signing.h"
#include "support/file_bytes.h"
#include "support/https_test_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "update/update_check_client.h"

namespace {

using namespace ryn;
using nlohmann::json;
using qelvo_test::LoopbackHttpsServer;
using qelvo_test::ReceivedHttpRequest;
using qelvo_test::ScriptedHttpAnswer;

// An origin on a loopback port nobody listens on: the connection is refused.
std::string refusing_origin() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero here, so bind lets the kernel pick a free one. getsockname then reads that
  // number back into addr, and closing the socket without ever calling listen leaves the port with
  // nobody behind it.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

// The channel holds a non-ASCII letter on purpose, so the body test can tell raw UTF-8 from an
// escaped form. distribution_mode is left at its default, which shows up in the body as
// "installer".
UpdateCheckRequest linux_request() {
  UpdateCheckRequest r;
  r.current_version = "1.9.0";
  r.channel = "stäble";
  r.platform = "linux";
  r.arch = "x64";
  r.build_id = "b1";
  return r;
}

class UpdateCheckClientTest : public ::testing::Test {
 protected:
  UpdateCheckClientTest() {
    // Each server has its own CA: the client trusts both.
    const std::string bundle = home_.file("cas.pem");
    // The stream is a temporary, so it is flushed and closed at the end of this statement. The
    // bundle is therefore complete on disk before its path is handed to the HTTP client.
    std::ofstream(bundle) << qelvo_test::read_all(primary_.ca_file())
                          << qelvo_test::read_all(fallback_.ca_file());
    net::set_http_ca_bundle_for_testing(bundle);
    // The callback captures this and may run while a test reads the log, hence the lock around
    // log_.
    sink_ = Logger::instance().add_sink([this](LogLevel, const std::string& line) {
      std::lock_guard<std::mutex> lock(log_mutex_);
      log_.push_back(line);
    });
  }
  // The destructor body runs before the members are destroyed, so the logger has let go of the
  // sink while log_ and log_mutex_ still exist. The CA bundle setting outlives a single fixture
  // and is reset for the next one.
  ~UpdateCheckClientTest() override {
    Logger::instance().remove_sink(sink_);
    net::set_http_ca_bundle_for_testing("");
  }

  void use_origins(std::vector<std::string> origins) {
    service_.emplace(std::move(origins));
    service_->now = std::time(nullptr);  // the answers are signed "now"
  }

  // Returns the stages in file order, one per trace line, across all checks made so far in the
  // test. A line that isn't JSON or has no stage throws and so fails the test.
  std::vector<std::string> stages() const {
    std::vector<std::string> out;
    std::istringstream in(qelvo_test::read_all(home_.path() / "QELVO" / "logs" / "update_trace.log"));
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line).at("stage"));
    return out;
  }
  // With no trace lines, last stays empty and the parse throws rather than returning an empty
  // object.
  json last_trace() const {
    std::istringstream in(qelvo_test::read_all(home_.path() / "QELVO" / "logs" / "update_trace.log"));
    std::string line, last;
    while (std::getline(in, line)) last = line;
    return json::parse(last);
  }
  std::vector<std::string> log_lines_containing(const std::string& text) {
    std::lock_guard<std::mutex> lock(log_mutex_);
    std::vector<std::string> out;
    for (const std::string& line : log_) {
      if (line.find(text) != std::string::npos) out.push_back(line);
    }
    return out;
  }

  // Declaration order matters: env_ reads home_.path() in its initializer, so home_ must come
  // first.
  qelvo_test::TempDir home_{"qelvo_update_check"};
  qelvo_test::ScopedEnv env_{"QELVO_CONFIG_HOME", home_.path().string()};
  LoopbackHttpsServer primary_;
  LoopbackHttpsServer fallback_;
  std::optional<qelvo_test::TrustedUpdateService> service_;
  std::mutex log_mutex_;
  std::vector<std::string> log_;
  std::uint64_t sink_ = 0;
};

// The signed answers carry "now" in whole seconds: the test clock follows the system clock.
std::string utc_now() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  // UTC is needed because the format ends in a literal Z. The text is 20 characters plus the
  // terminator, which fits the buffer.
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// Echoes the nonce of the request into the signed payload, so each check gets an answer of its
// own. The status changes only the HTTP layer: a 404 still carries a valid signed body.
ScriptedHttpAnswer fresh_answer(const ReceivedHttpRequest& request, int status = 200,
                                std::size_t size = 0) {
  const std::string nonce = json::parse(request.body).at("client_nonce");
  json payload = qelvo_test::valid_payload(nonce);
  // Must be set before signed_envelope runs, since the signature covers the payload.
  payload["issued_at"] = utc_now();
  ScriptedHttpAnswer answer;
  answer.status = status;
  answer.body = qelvo_test::signed_envelope(payload).dump();
  // Pads after signing with trailing spaces, which JSON ignores, so only the length changes. A
  // body of 1000 bytes with size 262144 gains 261144 spaces; the default size of 0 adds none.
  if (size > answer.body.size()) answer.body.append(size - answer.body.size(), ' ');
  return answer;
}

TEST_F(UpdateCheckClientTest, RequestBodyIsCompactSortedUtf8WithTwoHeaders) {
  use_origins({primary_.origin()});
  primary_.set_responder([](const ReceivedHttpRequest& r) { return fresh_answer(r); });
  UpdateCheckClient client;
  const UpdateCheckResult result = client.check(linux_request());
  EXPECT_TRUE(result.ok) << result.error;
  // Clearing both optional fields must drop their keys from the second body, not send them as
  // empty strings.
  UpdateCheckRequest no_build = linux_request();
  no_build.build_id.clear();
  no_build.distribution_mode.clear();
  EXPECT_TRUE(UpdateCheckClient().check(no_build).ok);

  const std::vector<ReceivedHttpRequest> requests = primary_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/update/check");
  // The leading line break ties the match to the start of a header line.
  EXPECT_NE(requests[0].head.find("\r\nContent-Type: application/json"), std::string::npos);
  EXPECT_NE(requests[0].head.find("\r\nAccept: application/json"), std::string::npos);
  EXPECT_NE(requests[0].head.find("\r\nUser-Agent: qelvo_update/1.0"), std::string::npos);
  const std::string nonce = json::parse(requests[0].body).at("client_nonce");
  EXPECT_EQ(nonce.size(), 32u);
  // Compares the whole text, which pins alphabetical keys, no whitespace and the unescaped
  // channel.
  EXPECT_EQ(requests[0].body,
            R"({"arch":"x64","build_id":"b1","channel":"stäble","client_nonce":")" + nonce +
                R"(","current_version":"1.9.0","distribution_mode":"installer","platform":"linux"})");
  const std::string nonce2 = json::parse(requests[1].body).at("client_nonce");
  EXPECT_NE(nonce2, nonce);
  EXPECT_EQ(requests[1].body, R"({"arch":"x64","channel":"stäble","client_nonce":")" + nonce2 +
                                  R"(","current_version":"1.9.0","platform":"linux"})");
  // The start event writes the empty build id all the same.
  EXPECT_EQ(last_trace().at("stage"), "update_check_primary_ok");
}

TEST_F(UpdateCheckClientTest, RefusedPrimaryFallsBackToTheMirror) {
  const std::string refused = refusing_origin();
  use_origins({refused, fallback_.origin()});
  fallback_.set_responder([](const ReceivedHttpRequest& r) { return fresh_answer(r); });
  const UpdateCheckResult result = UpdateCheckClient().check(linux_request());
  EXPECT_TRUE(result.ok) << result.error;
  EXPECT_TRUE(result.manifest_verified);
  EXPECT_EQ(result.origin, fallback_.origin());
  EXPECT_EQ(result.latest_version, "2.0.0");
  // The order proves that the refused origin was tried and recorded before the mirror.
  EXPECT_EQ(stages(), (std::vector<std::string>{"update_check_start", "update_check_primary_fail",
                                                "update_check_fallback_ok"}));
  EXPECT_EQ(log_lines_containing("[INFO ] Update check fallback origin succeeded: " +
                                 fallback_.origin())
                .size(),
            1u);
  EXPECT_EQ(log_lines_containing("Update check could not reach " + refused).size(), 1u);
  EXPECT_EQ(last_trace().at("effective_url"), fallback_.origin() + "/v1/update/check");
}

TEST_F(UpdateCheckClientTest, UnverifiedErrorAnswerDoesNotFallBack) {
  use_origins({primary_.origin(), fallback_.origin()});
  // The server did answer, only without a signed manifest. That counts as a parse error and not as
  // a failed transfer, so the second origin must stay untouched, and the server's own message
  // doesn't reach result.error.
  primary_.script({{503, R"({"error":{"message":"maintenance","code":"busy"}})", {}}});
  const UpdateCheckResult result = UpdateCheckClient().check(linux_request());
  EXPECT_TRUE(result.response_received);
  EXPECT_FALSE(result.manifest_verified);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.http_status, 503);
  EXPECT_EQ(result.error, "Missing payload in signed update manifest");
  EXPECT_EQ(fallback_.request_count(), 0u);
  const json fail = last_trace();
  EXPECT_EQ(fail.at("stage"), "update_check_primary_fail");
  EXPECT_EQ(fail.at("reason"), "parse_error");
  // The trace stores the status as a string, while the result holds a number.
  EXPECT_EQ(fail.at("http_status"), "503");
}

TEST_F(UpdateCheckClientTest, ResponseSizeCapIsATransferFailure) {
  use_origins({primary_.origin(), fallback_.origin()});
  // 262144 bytes is the largest body accepted; one byte more, below, is dropped and the check
  // moves on to the fallback.
  primary_.set_responder([](const ReceivedHttpRequest& r) { return fresh_answer(r, 200, 262144); });
  EXPECT_TRUE(UpdateCheckClient().check(linux_request()).ok);

  primary_.set_responder([](const ReceivedHttpRequest& r) { return fresh_answer(r, 200, 262145); });
  fallback_.set_responder([](const ReceivedHttpRequest& r) { return fresh_answer(r); });
  const UpdateCheckResult result = UpdateCheckClient().check(linux_request());
  EXPECT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.origin, fallback_.origin());
  const std::vector<std::string> s = stages();
  // The trace also holds the first check's lines, so the failure is looked up from the end. This
  // guard keeps the subtraction from wrapping on a short list.
  ASSERT_GE(s.size(), 3u);
  EXPECT_EQ(s[s.size() - 2], "update_check_primary_fail");
  EXPECT_EQ(log_lines_containing(": Update response exceeds maximum allowed size").size(), 1u);
}

TEST_F(UpdateCheckClientTest, OversizedRequestIsNeverSent) {
  use_origins({primary_.origin()});
  UpdateCheckRequest request = linux_request();
  // The version alone is 16384 bytes, and the JSON around it makes the body longer still. The
  // start event is written before the size is refused, and no failure stage follows it.
  request.current_version = std::string(16384, '9');
  const UpdateCheckResult result = UpdateCheckClient().check(request);
  EXPECT_EQ(result.error, "Update request payload exceeds maximum allowed size");
  EXPECT_FALSE(result.response_received);
  EXPECT_EQ(primary_.request_count(), 0u);
  EXPECT_EQ(stages(), std::vector<std::string>{"update_check_start"});
}

TEST_F(UpdateCheckClientTest, OverridesPickOnlyConfiguredOrigins) {
  use_origins({primary_.origin(), fallback_.origin()});
  // Differs from the configured origin by outer spaces, scheme case and a trailing slash, yet must
  // resolve to it. The matching origin then becomes the whole list, and so the primary.
  const std::string mirror_spelled_otherwise = " HTTPS://127.0.0.1:" + std::to_string(fallback_.port()) + "/ ";
  UpdateCheckClient mirror_only(mirror_spelled_otherwise);
  EXPECT_EQ(mirror_only.origins(), std::vector<std::string>{fallback_.origin()});
  EXPECT_EQ(mirror_only.primary_origin(), fallback_.origin());

  // An override that matches no configured origin is ignored with a warning, and the full list
  // stays in its usual order.
  UpdateCheckClient foreign("https://evil.example");
  EXPECT_EQ(foreign.origins(), (std::vector<std::string>{primary_.origin(), fallback_.origin()}));
  EXPECT_EQ(foreign.primary_origin(), primary_.origin());
  EXPECT_EQ(log_lines_containing("[WARN ] Rejected untrusted update API origin: https://evil.example")
                .size(),
            1u);
}

TEST_F(UpdateCheckClientTest, VerifiedNotFoundKeepsTheEarlierTransferText) {
  const std::string refused = refusing_origin();
  use_origins({refused, fallback_.origin()});
  fallback_.set_responder([](const ReceivedHttpRequest& r) { return fresh_answer(r, 404); });
  const UpdateCheckResult result = UpdateCheckClient().check(linux_request());
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.manifest_verified);
  EXPECT_EQ(result.http_status, 404);
  // The text comes from the refused first origin, while the trace reason below describes the last
  // attempt, the signed 404.
  EXPECT_EQ(result.error, "HTTP connect failed");
  EXPECT_EQ(last_trace().at("reason"), "http_status");
}

TEST_F(UpdateCheckClientTest, WithoutOriginsNothingIsSent) {
  use_origins({});
  const UpdateCheckResult result = UpdateCheckClient().check(linux_request());
  EXPECT_EQ(result.error, "no update server is configured");
  EXPECT_FALSE(result.response_received);
  // Even with nowhere to send the request, the start event is still traced.
  EXPECT_EQ(stages(), std::vector<std::string>{"update_check_start"});
  EXPECT_TRUE(update_api_origins().empty());
}

}  // namespace
