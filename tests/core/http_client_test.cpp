/*
 * Tests the HTTP client in two layers. The first needs no network: a table of URLs goes through
 * the parser, and small helpers for joining URLs, header lines and method names are called
 * directly. The second sends real requests to a loopback HTTPS server, which replies from a script
 * and records what reached it, so a test can check both the response and the requests. The client
 * trusts that server only while its CA file is set, which the fixture does around each test.
 */
#include "core/http_client.h"

#include <gtest/gtest.h>

#include "support/https_test_server.h"

namespace ryn::net {
namespace {

struct UrlCase {
  const char* url;
  bool ok;
  // The expected host where ok is true, otherwise the exact error text; port and target are not
  // compared for a failing row.
  std::string host_or_error;
  int port;
  std::string target;
};

class ParseHttpUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ParseHttpUrl, Table) {
  const UrlCase& c = GetParam();
  const ParsedHttpUrl parsed = parse_http_url(c.url, false);
  ASSERT_EQ(parsed.ok, c.ok) << c.url << ": " << parsed.error;
  if (!c.ok) {
    EXPECT_EQ(parsed.error, c.host_or_error) << c.url;
    return;
  }
  EXPECT_EQ(parsed.host, c.host_or_error);
  EXPECT_EQ(parsed.port, c.port);
  EXPECT_EQ(parsed.target, c.target);
}

// The second row shows most of the clean-up at once: outer spaces go, scheme and host are
// lowercased, the query stays in the target and the fragment is dropped. An IPv6 host loses its
// brackets but keeps its case. A port may have leading zeros, yet must lie in 1 to 65535; an empty
// one after the colon means the default, 443 for https.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseHttpUrl,
    ::testing::Values(
        UrlCase{"https://Host-1.A.EXAMPLE", true, "host-1.a.example", 443, "/"},
        UrlCase{" HTTPS://Host.Example:8443/a/b?x=1#frag ", true, "host.example", 8443, "/a/b?x=1"},
        UrlCase{"https://host?x=1", true, "host", 443, "/?x=1"},
        UrlCase{"https://host#top", true, "host", 443, "/"},
        UrlCase{"https://host:/p", true, "host", 443, "/p"},
        UrlCase{"http://host:065535", true, "host", 65535, "/"},
        UrlCase{"https://[::1]:8443/x", true, "::1", 8443, "/x"},
        UrlCase{"https://[FE80::1]/", true, "FE80::1", 443, "/"},
        UrlCase{"https://host:0/", false, "URL port is out of range", 0, ""},
        UrlCase{"https://host:65536/", false, "URL port is out of range", 0, ""},
        UrlCase{"https://host:+80/", false, "URL port is invalid", 0, ""},
        UrlCase{"https://host:8o/", false, "URL port is invalid", 0, ""},
        UrlCase{"https://[]/", false, "Invalid IPv6 URL host", 0, ""},
        UrlCase{"https://[::1", false, "Invalid IPv6 URL host", 0, ""},
        UrlCase{"https://[::1]x/", false, "Invalid URL authority", 0, ""},
        UrlCase{"https://user@host/", false, "URL host is empty or contains user info", 0, ""},
        UrlCase{"https:///path", false, "URL host is empty or contains user info", 0, ""},
        UrlCase{"https://:443/", false, "URL host is empty", 0, ""},
        UrlCase{"https://my_host/", false, "URL host contains unsupported characters", 0, ""},
        UrlCase{"ftp://host/", false, "URL scheme must be http or https", 0, ""},
        UrlCase{"host/path", false, "URL must include http or https scheme", 0, ""},
        UrlCase{"://host", false, "URL must include http or https scheme", 0, ""}));

TEST(HttpHelpers, JoinHeadersAndMethods) {
  EXPECT_EQ(join_service_url("https://a.example//", "v1/x"), "https://a.example/v1/x");
  EXPECT_EQ(join_service_url("https://a.example", ""), "https://a.example/");
  EXPECT_EQ(join_service_url(" https://a.example ", "/v1"), "https://a.example/v1");
  std::vector<std::string> lines;
  // An empty name counts as success but adds no line, while a colon in the name or a line break in
  // the value is a failure. The list therefore ends with the Content-Type line alone.
  EXPECT_TRUE(append_http_header_line(lines, {"", "dropped"}));
  EXPECT_FALSE(append_http_header_line(lines, {"X-A:B", "v"}));
  EXPECT_FALSE(append_http_header_line(lines, {"X-A", "v\nInjected: 1"}));
  EXPECT_TRUE(append_http_header_line(lines, {"Content-Type", "application/json"}));
  EXPECT_EQ(lines, std::vector<std::string>{"Content-Type: application/json"});
  EXPECT_STREQ(http_method_name(HttpMethod::PATCH), "PATCH");
  EXPECT_STREQ(http_method_name(static_cast<HttpMethod>(9)), "GET");
  std::string host, error;
  EXPECT_FALSE(https_url_host("http://a.example/", host, &error));
  EXPECT_EQ(error, "URL must use HTTPS");
}

class HttpClientLoopback : public ::testing::Test {
 protected:
  // The CA setting lives outside the fixture and the requests, so TearDown must reset it or later
  // tests would inherit it.
  void SetUp() override { set_http_ca_bundle_for_testing(server_.ca_file()); }
  void TearDown() override { set_http_ca_bundle_for_testing(""); }

  HttpRequest post(const std::string& path) const {
    HttpRequest r;
    r.method = HttpMethod::POST;
    r.url = server_.origin() + path;
    r.headers = {{"Content-Type", "application/json"}};
    const std::string body = "{\"a\":1}";
    r.body.assign(body.begin(), body.end());
    // Generous: a TLS set-up that loads the system's CA store runs slowly under the sanitizers
    // on a busy machine, and no case here waits for these to run out.
    r.connect_timeout_ms = 30000;
    r.send_timeout_ms = 30000;
    r.receive_timeout_ms = 30000;
    // The replies of 16 and 17 bytes in the tests below fall on either side of this cap.
    r.max_response_bytes = 16;
    r.user_agent = "qelvo test/1.0";
    return r;
  }

  // Built anew for each test and before SetUp asks for its CA file, so request counts start from
  // zero.
  qelvo_test::LoopbackHttpsServer server_;
};

TEST_F(HttpClientLoopback, PostsAndReturnsStatusAndBody) {
  server_.script({{404, "not here", {}, 0, false}, {200, std::string(16, 'x'), {}, 0, false}});
  HttpResponse r = send_http_request(post("/v1/x?q=1"));
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(std::string(r.body.begin(), r.body.end()), "not here");
  // A 404 is still a completed exchange: the error fields describe failures of the transport, not
  // the status.
  EXPECT_TRUE(r.error.empty()) << r.error;
  EXPECT_EQ(r.transport_error, 0u);
  r = send_http_request(post("/v1/x"));
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(r.response_too_large);  // exactly the cap is complete
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/x?q=1");
  EXPECT_EQ(requests[0].body, "{\"a\":1}");
  EXPECT_NE(requests[0].head.find("User-Agent: qelvo test/1.0"), std::string::npos);
  EXPECT_NE(requests[0].head.find("Content-Type: application/json"), std::string::npos);
}

TEST_F(HttpClientLoopback, OversizedRedirectAndTimeOut) {
  server_.script({{200, std::string(17, 'x'), {}, 0, false},
                  {302, "", {{"Location", server_.origin() + "/elsewhere"}}, 0, false},
                  {200, "late", {}, 3000, false}});
  HttpResponse r = send_http_request(post("/big"));
  EXPECT_EQ(r.status, 200);
  // Passing the cap sets only this flag; the status is kept and no error is reported.
  EXPECT_TRUE(r.response_too_large);
  EXPECT_TRUE(r.error.empty());
  EXPECT_EQ(r.transport_error, 0u);

  r = send_http_request(post("/moved"));
  EXPECT_EQ(r.status, 302);  // not followed
  // One request for /big and one for /moved. Following the redirect would make a third and use up
  // the scripted reply that /slow needs.
  EXPECT_EQ(server_.request_count(), 2u);

  HttpRequest slow = post("/slow");
  // Shorter than the wait for the third reply, so the request ends with no response and the status
  // stays 0.
  slow.receive_timeout_ms = 300;
  slow.send_timeout_ms = 300;
  r = send_http_request(slow);
  EXPECT_TRUE(r.timed_out);
  EXPECT_NE(r.transport_error, 0u);
  EXPECT_EQ(r.status, 0);
}

TEST_F(HttpClientLoopback, RefusesPlainHttpAndUntrustedCertificates) {
  HttpRequest plain = post("/");
  // Aims at the live server's own port, so the count of 0 shows that the refusal came before
  // anything was sent.
  plain.url = "http://127.0.0.1:" + std::to_string(server_.port()) + "/";
  HttpResponse r = send_http_request(plain);
  EXPECT_EQ(r.error, "URL must use HTTPS");
  EXPECT_EQ(server_.request_count(), 0u);

  HttpRequest bad_header = post("/");
  // Written out as it stands, this value would begin a second header line, X-B. The whole request
  // is refused, not just the header.
  bad_header.headers.emplace_back("X-A", "1\r\nX-B: 2");
  EXPECT_EQ(send_http_request(bad_header).error, "Invalid HTTP header");

  set_http_ca_bundle_for_testing("");  // the system store does not know the test CA
  r = send_http_request(post("/"));
  EXPECT_TRUE(r.tls_failure);
  EXPECT_EQ(r.status, 0);
  // Still 0 after three refused requests: the failed certificate check ends the last one before
  // its content reaches the server.
  EXPECT_EQ(server_.request_count(), 0u);
}

}  // namespace
}  // namespace ryn::net
