#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ryn::net {

enum class HttpMethod : std::int32_t {
  GET = 0,
  POST = 1,
  PUT = 2,
  DELETE = 3,
  PATCH = 4,
  HEAD = 5
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  HttpMethod method = HttpMethod::GET;
  std::string url;  // absolute https URL
  HttpHeaders headers;
  std::vector<std::uint8_t> body;
  std::int32_t connect_timeout_ms = 0;   // resolve, connect and TLS set-up; <= 0 means 5000
  std::int32_t send_timeout_ms = 0;      // <= 0 means 10000
  std::int32_t receive_timeout_ms = 0;   // <= 0 means 15000
  std::uint64_t max_response_bytes = 0;  // 0 means no cap
  bool follow_redirects = false;
  std::string user_agent;  // empty means "qelvo_http/1.0"
  std::string purpose;     // label of the calling feature; not sent
};

struct HttpResponse {
  std::int32_t status = 0;  // 0 when no status line arrived
  HttpHeaders headers;
  std::vector<std::uint8_t> body;
  std::string effective_url;
  std::uint32_t transport_error = 0;  // libcurl's CURLcode of the failed step; 0 when none
  std::string error;                  // English text of the failed step; empty when complete
  bool timed_out = false;
  bool tls_failure = false;
  bool response_too_large = false;  // the body would have passed max_response_bytes
};

struct ParsedHttpUrl {
  bool ok = false;
  bool https = false;
  std::int32_t port = 0;
  std::string scheme;
  std::string host;
  std::string target;
  std::string error;
};

// One blocking exchange per call; never throws for network or input errors.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual HttpResponse request(const HttpRequest& request) = 0;
};

// The libcurl client: https only, peer and host verification on, no shared state.
std::unique_ptr<HttpClient> make_platform_http_client();
// make_platform_http_client, one request, done. "HTTP transport unavailable" without a client.
HttpResponse send_http_request(const HttpRequest& request);

const char* http_method_name(HttpMethod method);
ParsedHttpUrl parse_http_url(std::string_view url, bool require_https);
bool https_url_host(std::string_view url, std::string& host, std::string* error = nullptr);
// Origin trimmed and without trailing "/", then the path ("/" + path when it lacks the slash).
std::string join_service_url(std::string_view origin, std::string_view path);
// Appends "name: value" for a valid header; an empty name is skipped (accepted); a name with
// CR, LF or ":" or a value with CR or LF is refused.
bool append_http_header_line(std::vector<std::string>& lines,
                             const std::pair<std::string, std::string>& header);
// libcurl results that mean a certificate or TLS failure.
bool is_tls_certificate_error(std::uint32_t code);

// Certificate authorities trusted instead of the system store; empty restores the system store.
// Only for tests that talk to a loopback server with a certificate made at test time.
void set_http_ca_bundle_for_testing(std::string pem_file);
// The bundle set above; empty for the system store. Other libcurl users of the program (the
// update package download) trust the same authorities.
std::string http_ca_bundle_for_testing();

// The service's origins, primary first, without duplicates. None are configured by default:
// then nothing is ever sent.
std::vector<std::string> service_base_urls();
// Replaces the configured origins (tests); an empty list restores the configured ones.
void set_service_base_urls_for_testing(std::vector<std::string> origins);

}  // namespace ryn::net
