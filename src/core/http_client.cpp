/*
 * Runs each HTTPS request on a libcurl easy handle of its own and gathers status, headers, body
 * and a classified failure into an HttpResponse. URL, header lines and agent are checked first,
 * and a bad one is refused before the network is touched. During the transfer libcurl calls back
 * into write_body, write_header and on_progress, which share one Exchange; the flags they leave
 * there decide how a failed transfer is reported. The CA file and the test origins are
 * process-wide and guarded by one mutex.
 */
#include "core/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "core/ascii.h"
#include "core/build_identity.h"

namespace ryn::net {
namespace {

constexpr std::int32_t kDefaultConnectMs = 5000;
constexpr std::int32_t kDefaultSendMs = 10000;
constexpr std::int32_t kDefaultReceiveMs = 15000;
constexpr long kMaxRedirects = 10;

std::mutex g_config_mutex;
std::string g_ca_bundle;
std::vector<std::string> g_test_origins;

std::string ca_bundle() {
  std::lock_guard<std::mutex> lock(g_config_mutex);
  return g_ca_bundle;
}

// State of one exchange shared with libcurl's callbacks. Callbacks never throw.
struct Exchange {
  HttpResponse* response = nullptr;
  std::uint64_t max_bytes = 0;
  bool size_stop = false;
  bool header_overflow = false;
  // Inactivity time-outs of the send and the receive phase, as WinHTTP applies them.
  std::int64_t send_timeout_ms = kDefaultSendMs;
  std::int64_t receive_timeout_ms = kDefaultReceiveMs;
  std::chrono::steady_clock::time_point last_progress{};
  // -1 is no real count, so the first progress call restarts the idle clock.
  curl_off_t last_up = -1;
  curl_off_t last_down = -1;
  bool inactivity_stop = false;
};

// libcurl hands over the body in pieces and aborts when fewer than n bytes are accepted. The limit
// is tested before copying: with max_bytes 10 and 8 bytes held, 2 more are taken, while 3 more
// stop the transfer and leave the 8 in place. A max_bytes of 0 sets no limit.
std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  std::vector<std::uint8_t>& body = exchange->response->body;
  if (exchange->max_bytes != 0 && body.size() + n > exchange->max_bytes) {
    exchange->size_stop = true;
    return 0;  // stops the transfer; reported through response_too_large only
  }
  try {
    body.insert(body.end(), reinterpret_cast<const std::uint8_t*>(data),
                reinterpret_cast<const std::uint8_t*>(data) + n);
  } catch (...) {
    return 0;
  }
  return n;
}

// Gets one header line per call, status lines and the empty closing line included; a line without
// a colon is accepted and dropped. Repeated names stay separate entries in the order received.
std::size_t write_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  try {
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.rfind("HTTP/", 0) == 0) {
      exchange->response->headers.clear();  // a new response (after 1xx or a redirect)
      return n;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    // Fields past the 200th are dropped, yet n is returned so that the transfer goes on.
    if (exchange->response->headers.size() >= 200) {
      exchange->header_overflow = true;
      return n;
    }
    exchange->response->headers.emplace_back(std::string(trim_ascii_space(line.substr(0, colon))),
                                             std::string(trim_ascii_space(line.substr(colon + 1))));
  } catch (...) {
    return 0;
  }
  return n;
}

// libcurl calls this regularly, also while nothing moves, which is how a stalled transfer is
// noticed. A change in either byte count restarts the idle clock; otherwise the idle time is held
// against the limit of the current phase.
int on_progress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                curl_off_t ulnow) {
  (void)dltotal;
  auto* exchange = static_cast<Exchange*>(user);
  const auto now = std::chrono::steady_clock::now();
  if (dlnow != exchange->last_down || ulnow != exchange->last_up) {
    exchange->last_down = dlnow;
    exchange->last_up = ulnow;
    exchange->last_progress = now;
    return 0;
  }
  // Before the request body is out, the send time-out applies; afterwards the receive one.
  const bool sending = ultotal > 0 && ulnow < ultotal;
  // With 200 of 500 body bytes sent the send limit counts, with 500 of 500 the receive limit;
  // without a body ultotal is 0 and the receive limit counts from the start.
  const std::int64_t limit = sending ? exchange->send_timeout_ms : exchange->receive_timeout_ms;
  const auto idle =
      std::chrono::duration_cast<std::chrono::milliseconds>(now - exchange->last_progress).count();
  if (idle >= limit) {
    // The non-zero return makes libcurl fail with CURLE_ABORTED_BY_CALLBACK; the flag lets
    // request() report a time-out instead.
    exchange->inactivity_stop = true;
    return 1;
  }
  return 0;
}

// Sets the failure fields together, so that timed_out and tls_failure agree with the stored code.
// Status, headers and body received so far stay as they are.
void fail(HttpResponse& response, CURLcode code, const char* text) {
  response.transport_error = static_cast<std::uint32_t>(code);
  response.error = text;
  response.timed_out = code == CURLE_OPERATION_TIMEDOUT;
  response.tls_failure = is_tls_certificate_error(response.transport_error);
}

// Holds no state: each request sets up and frees its own easy handle, so connections are not
// reused between requests.
class CurlHttpClient final : public HttpClient {
 public:
  HttpResponse request(const HttpRequest& request) override;
};

HttpResponse CurlHttpClient::request(const HttpRequest& request) {
  HttpResponse response;
  const ParsedHttpUrl url = parse_http_url(request.url, true);
  if (!url.ok) {
    response.error = url.error;
    return response;
  }
  std::vector<std::string> header_lines;
  for (const auto& header : request.headers) {
    if (!append_http_header_line(header_lines, header)) {
      response.error = "Invalid HTTP header";
      return response;
    }
  }
  const std::string agent =
      request.user_agent.empty() ? std::string("qelvo_http/1.0") : request.user_agent;
  if (url.host.empty() || url.target.empty() || agent.find_first_of("\r\n") != std::string::npos) {
    response.error = "Invalid HTTP request encoding";
    return response;
  }

  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    response.error = "curl_easy_init failed";
    return response;
  }
  curl_slist* headers = nullptr;
  bool headers_ok = true;
  for (const std::string& line : header_lines) {
    // On failure curl_slist_append returns NULL and leaves the old list intact, so `headers`
    // changes only on success and can still be freed.
    curl_slist* grown = curl_slist_append(headers, line.c_str());
    if (grown == nullptr) {
      headers_ok = false;
      break;
    }
    headers = grown;
  }
  // libcurl adds "Expect: 100-continue" to larger POST bodies, which costs a round trip and
  // confuses servers that do not answer it; the body is always sent at once.
  if (headers_ok && request.method != HttpMethod::GET && request.method != HttpMethod::HEAD) {
    curl_slist* grown = curl_slist_append(headers, "Expect:");
    if (grown != nullptr) headers = grown;
  }

  // Zero and negative time-outs select the default, not an endless wait.
  const auto positive = [](std::int32_t v, std::int32_t fallback) { return v > 0 ? v : fallback; };
  const std::int32_t connect_ms = positive(request.connect_timeout_ms, kDefaultConnectMs);
  Exchange exchange;
  exchange.response = &response;
  exchange.max_bytes = request.max_response_bytes;
  exchange.send_timeout_ms = positive(request.send_timeout_ms, kDefaultSendMs);
  exchange.receive_timeout_ms = positive(request.receive_timeout_ms, kDefaultReceiveMs);
  exchange.last_progress = std::chrono::steady_clock::now();
  // A hard ceiling as well: the three phases in a row can never take longer than their sum.
  const long total_ms =
      static_cast<long>(connect_ms) + exchange.send_timeout_ms + exchange.receive_timeout_ms;

  const std::string method = http_method_name(request.method);
  const std::string ca = ca_bundle();
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  // Redirects are bound to https as well, so a server cannot move the transfer to plain http.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_ms));
  // With the defaults this is 5000 + 10000 + 15000 = 30000 ms for the whole exchange, redirects
  // included.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, total_ms);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, write_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &exchange);
  // libcurl leaves the progress callback off by default; without this line the idle limits would
  // have no effect.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  if (headers != nullptr) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (request.method == HttpMethod::HEAD) {
    // With only a custom method name, libcurl would wait for a body that a HEAD response does not
    // carry.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (request.method != HttpMethod::GET) {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (!request.body.empty() || request.method == HttpMethod::POST) {
    // The explicit size lets the body hold NUL bytes; libcurl would otherwise measure it with
    // strlen.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    // libcurl does not copy these bytes, so request.body has to stay unchanged until the transfer
    // ends. An empty POST passes "" because a null pointer would make libcurl fetch the body
    // through its read callback.
    curl_easy_setopt(
        curl, CURLOPT_POSTFIELDS,
        request.body.empty() ? "" : reinterpret_cast<const char*>(request.body.data()));
    // POSTFIELDS turns the request into a POST, so a GET with a body has to get its method name
    // back.
    if (request.method == HttpMethod::GET) curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "GET");
  }

  // A failed header list becomes an error code without sending, so no request goes out with only
  // some of the caller's headers.
  const CURLcode code = headers_ok ? curl_easy_perform(curl) : CURLE_OUT_OF_MEMORY;
  long status = 0;
  if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK)
    response.status = static_cast<std::int32_t>(status);
  char* effective = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK &&
      effective != nullptr) {
    response.effective_url = effective;
  }
  if (code != CURLE_OK) {
    // The callback flags come first: libcurl reports both stops with general codes that would
    // otherwise end in the last branch. A stop for size leaves `error` and `transport_error`
    // untouched.
    if (exchange.size_stop) {
      response.response_too_large = true;
    } else if (exchange.inactivity_stop) {
      fail(response, CURLE_OPERATION_TIMEDOUT, "HTTP send/receive timed out");
    } else if (!headers_ok) {
      fail(response, code, "HTTP header setup failed");
    } else if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_CONNECT ||
               (code == CURLE_OPERATION_TIMEDOUT && status == 0)) {
      fail(response, code, "HTTP connect failed");
    } else if (code == CURLE_TOO_MANY_REDIRECTS || code == CURLE_UNSUPPORTED_PROTOCOL) {
      fail(response, code, "HTTP redirect refused");
    } else {
      fail(response, code, "HTTP send/receive failed");
    }
  }
  if (response.effective_url.empty()) response.effective_url = request.url;
  // The handle refers to this list without copying it, so it is freed only after the transfer.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return response;
}

std::string lower_ascii(std::string_view text) { return to_ascii_lower(std::string(text)); }

}  // namespace

// curl_global_init runs once per process, and call_once makes other threads wait for its result. A
// failure is remembered, not retried: later calls return nullptr too.
std::unique_ptr<HttpClient> make_platform_http_client() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  if (!ready) return nullptr;
  return std::make_unique<CurlHttpClient>();
}

HttpResponse send_http_request(const HttpRequest& request) {
  std::unique_ptr<HttpClient> client = make_platform_http_client();
  if (!client) {
    HttpResponse response;
    response.error = "HTTP transport unavailable";
    return response;
  }
  return client->request(request);
}

const char* http_method_name(HttpMethod method) {
  switch (method) {
    case HttpMethod::POST:
      return "POST";
    case HttpMethod::PUT:
      return "PUT";
    case HttpMethod::DELETE:
      return "DELETE";
    case HttpMethod::PATCH:
      return "PATCH";
    case HttpMethod::HEAD:
      return "HEAD";
    default:
      return "GET";
  }
}

// `ok` is set only at the very end, so after a failure the other fields may be partly filled.
// Behind the scheme, `Host:8443?q=1#x` gives host `host`, port 8443 and target `/?q=1`.
ParsedHttpUrl parse_http_url(std::string_view input, bool require_https) {
  ParsedHttpUrl out;
  const std::string_view text = trim_ascii_space(input);
  const std::size_t sep = text.find("://");
  if (text.size() < 3 || sep == std::string_view::npos || sep < 1) {
    out.error = "URL must include http or https scheme";
    return out;
  }
  out.scheme = lower_ascii(text.substr(0, sep));
  if (out.scheme != "http" && out.scheme != "https") {
    out.error = "URL scheme must be http or https";
    return out;
  }
  out.https = out.scheme == "https";
  if (require_https && !out.https) {
    out.error = "URL must use HTTPS";
    return out;
  }
  const std::string_view rest = text.substr(sep + 3);
  const std::size_t authority_end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, authority_end);
  // User info is refused because in `a@b` the host is b, not the a that a reader sees first.
  if (authority.empty() || authority.find('@') != std::string_view::npos) {
    out.error = "URL host is empty or contains user info";
    return out;
  }
  std::string_view port_text;
  // Brackets are handled apart, since colons inside an IPv6 address are no port separator:
  // `[::1]:8443` gives host `::1` and port text `8443`.
  if (authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos || close == 1) {
      out.error = "Invalid IPv6 URL host";
      return out;
    }
    out.host = std::string(authority.substr(1, close - 1));
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') {
        out.error = "Invalid URL authority";
        return out;
      }
      port_text = after.substr(1);
    }
  } else {
    const std::size_t colon = authority.rfind(':');
    const std::string_view host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
    if (host.empty()) {
      out.error = "URL host is empty";
      return out;
    }
    // An IPv6 address without brackets fails here, because the split at the last colon leaves a
    // colon in the host.
    for (char c : host) {
      if (!(c == '-' || c == '.' || is_ascii_alnum(c))) {
        out.error = "URL host contains unsupported characters";
        return out;
      }
    }
    out.host = lower_ascii(host);
  }
  // A bare colon, as in `host:`, counts as no port.
  if (port_text.empty()) {
    out.port = out.https ? 443 : 80;
  } else {
    std::int32_t port = 0;
    for (char c : port_text) {
      if (!is_ascii_digit(c)) {
        out.error = "URL port is invalid";
        return out;
      }
      port = port * 10 + (c - '0');
      // Testing after each digit rules out overflow however long the text is: the largest value
      // computed is 65535 * 10 + 9.
      if (port > 65535) {
        out.error = "URL port is out of range";
        return out;
      }
    }
    if (port == 0) {
      out.error = "URL port is out of range";
      return out;
    }
    out.port = port;
  }
  if (authority_end == std::string_view::npos) {
    out.target = "/";
  } else {
    std::string_view target = rest.substr(authority_end);
    // The fragment is not part of a request and is cut; a target of only `#x` becomes `/`.
    target = target.substr(0, target.find('#'));
    out.target = target.empty() ? "/" : std::string(target);
    if (out.target.front() == '?') out.target.insert(out.target.begin(), '/');
  }
  out.ok = true;
  return out;
}

// `host` is emptied first, so a failure leaves no old name in it; `error` may be null and is
// written only on failure.
bool https_url_host(std::string_view url, std::string& host, std::string* error) {
  host.clear();
  const ParsedHttpUrl parsed = parse_http_url(url, true);
  if (!parsed.ok) {
    if (error != nullptr) *error = parsed.error;
    return false;
  }
  host = parsed.host;
  return true;
}

// Trailing slashes of the origin go first, so `o/` with `/p` and `o` with `p` both give `o/p`; an
// empty path gives `o/`.
std::string join_service_url(std::string_view origin, std::string_view path) {
  std::string base(trim_ascii_space(origin));
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (path.empty()) return base + "/";
  if (path.front() != '/') return base + "/" + std::string(path);
  return base + std::string(path);
}

// False means the pair must not be sent; an empty name adds nothing and still counts as success.
// `X-A` with `1` becomes `X-A: 1`, with an empty value `X-A;`, libcurl's notation for a header
// without a value.
bool append_http_header_line(std::vector<std::string>& lines,
                             const std::pair<std::string, std::string>& header) {
  const auto& [name, value] = header;
  if (name.empty()) return true;
  if (name.find_first_of("\r\n:") != std::string::npos) return false;
  if (value.find_first_of("\r\n") != std::string::npos) return false;
  // Control bytes and NUL would be cut or mangled on the wire.
  const auto bad = [](char c) { return c == '\0'; };
  if (std::any_of(name.begin(), name.end(), bad) || std::any_of(value.begin(), value.end(), bad))
    return false;
  // "Name:" with nothing after it would tell libcurl to drop its own header of that name.
  lines.push_back(value.empty() ? name + ";" : name + ": " + value);
  return true;
}

// Covers failed handshakes and unusable local certificate files as well as a rejected server
// certificate.
bool is_tls_certificate_error(std::uint32_t code) {
  switch (static_cast<CURLcode>(code)) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return true;
    default:
      return false;
  }
}

void set_http_ca_bundle_for_testing(std::string pem_file) {
  std::lock_guard<std::mutex> lock(g_config_mutex);
  g_ca_bundle = std::move(pem_file);
}

std::string http_ca_bundle_for_testing() { return ca_bundle(); }

// Origins set for testing replace the built-in ones as a whole. Duplicates are dropped and the
// first of them keeps its place, so the main origin stays ahead of the fallback.
std::vector<std::string> service_base_urls() {
  std::vector<std::string> origins;
  {
    std::lock_guard<std::mutex> lock(g_config_mutex);
    origins = g_test_origins;
  }
  if (origins.empty()) {
    for (const char* origin : {QELVO_SERVICE_ORIGIN, QELVO_SERVICE_FALLBACK_ORIGIN}) {
      if (origin[0] != '\0') origins.emplace_back(origin);
    }
  }
  std::vector<std::string> unique;
  for (std::string& origin : origins) {
    if (std::find(unique.begin(), unique.end(), origin) == unique.end())
      unique.push_back(std::move(origin));
  }
  return unique;
}

void set_service_base_urls_for_testing(std::vector<std::string> origins) {
  std::lock_guard<std::mutex> lock(g_config_mutex);
  // An empty list brings the built-in origins back.
  g_test_origins = std::move(origins);
}

}  // namespace ryn::net
